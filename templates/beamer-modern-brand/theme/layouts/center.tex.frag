\centering
{{body}}
