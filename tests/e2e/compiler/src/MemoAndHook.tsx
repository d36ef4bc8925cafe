import { useMemo, useState } from "zoruz";
import { probe } from "./probe";

export function useTotal(prices: number[], rate: number) {
    const [currency] = useState("EUR");
    const total = useMemo(() => probe("total", prices.reduce((sum, price) => sum + price, 0)), [prices]);
    const taxed = probe("taxed", { amount: total * (1 + rate), currency });
    return taxed;
}

export function Summary({ prices, rate, title }: { prices: number[]; rate: number; title: string }) {
    const taxed = useTotal(prices, rate);
    const heading = probe("heading", <h2>{title}</h2>);
    return (
        <div>
            {heading}
            <span>{`${taxed.amount.toFixed(2)} ${taxed.currency}`}</span>
        </div>
    );
}
